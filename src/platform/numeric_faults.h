// Numeric faults of the extended arithmetic (overflow, division by zero, invalid
// operation). They never stop a computation: the first one is recorded, to be consumed
// silently by the next pixel read or write, or reported by the next number printed.
#pragma once

namespace platform {

class NumericFaults {
 public:
  // Clears the hardware exception flags and any recorded fault.
  void reset();
  // Moves the hardware flags raised since the last call into the record (keeping an
  // earlier recorded fault) and clears them. When several flags were raised together the
  // order among them is not known; invalid is taken first, then division, then overflow.
  void record();
  // record(), then takes the recorded fault away: returns its error number (5, 11 or 6),
  // or 0 when there was none.
  int consume();
  // Takes the recorded fault away without looking at the hardware flags first.
  int take() {
    const int n = pending_;
    pending_ = 0;
    return n;
  }
  // The recorded fault's error number without taking it, 0 when none (after record()).
  int pending() const { return pending_; }

 private:
  int pending_ = 0;
};

// The error number for a set of <cfenv> flags, 0 when none of the three is set.
int fault_number(int fe_flags);

}  // namespace platform
