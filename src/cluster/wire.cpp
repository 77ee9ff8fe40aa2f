/*
 * Turns search results, confirmation tasks and pieces of work into byte strings and back. Encoders
 * append raw field bytes to a Writer; decoders take them off a Reader in the same order, since no
 * tags or field names travel with the data. Blocks and tasks share one candidate layout, so
 * put_candidate and get_candidate must change together. Each public decoder gives nullopt on a
 * short read, a value out of range or bytes left over, never a partial result.
 */
#include "cluster/wire.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace cluster {

namespace {

// Appends values in their memory form with no padding between them. The width written is that of
// T, so callers cast or brace each integer to the type the decoder reads.
class Writer {
 public:
  template <typename T>
  void put(const T& v) {
    const auto* p = reinterpret_cast<const char*>(&v);
    out.append(p, sizeof v);
  }
  std::string out;
};

// Keeps a reference, not a copy: the string must outlive the Reader. at_ never passes the end, so
// the size minus at_ cannot wrap below zero.
class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  template <typename T>
  bool get(T& v) {
    if (s_.size() - at_ < sizeof v) return false;
    // A copy rather than a pointer cast, because strings of any length shift what follows: after a
    // 5-byte reason, the next int64 need not be aligned.
    std::memcpy(&v, s_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  // Comparing n with the bytes that remain, instead of adding it to at_, keeps a huge length from
  // overflowing. A refused length leaves v and the position untouched.
  bool bytes(std::string& v, std::int64_t n) {
    if (n < 0 || static_cast<std::uint64_t>(n) > s_.size() - at_) return false;
    v.assign(s_.data() + at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return true;
  }
  bool at_end() const { return at_ == s_.size(); }

 private:
  const std::string& s_;
  std::size_t at_ = 0;
};

}  // namespace

namespace {

// More checks than a confirmation makes (about a dozen) are damaged bytes.
constexpr std::int64_t max_checks = 64;

void put_candidate(Writer& w, const search::FoundFlow& f) {
  // Braces make a narrowing conversion a compile error instead of a silently changed unit.
  for (auto t : f.flow.units) w.put(search::Unit{t});
  for (double x : f.start) w.put(x);
  w.put(static_cast<std::int32_t>(f.screen.verdict));
  w.put(f.screen.exponent);
  w.put(f.screen.end_time);
  w.put(f.screen.extent);
  const auto& c = f.confirmation;
  w.put(static_cast<std::int32_t>(c.verdict));
  for (double e : c.exponents) w.put(e);
  for (double e : c.standard_errors) w.put(e);
  w.put(c.kaplan_yorke);
  w.put(c.mean_divergence);
  w.put(static_cast<std::int64_t>(c.reason.size()));
  w.out += c.reason;
  w.put(static_cast<std::int64_t>(c.checks.size()));
  for (const flow::Check& k : c.checks) {
    w.put(static_cast<std::int64_t>(k.name.size()));
    w.out += k.name;
    w.put(k.value);
    w.put(k.limit);
    w.put(static_cast<std::int8_t>(k.passed ? 1 : 0));
  }
  w.put(f.flow.scale);
}

// On false, f may be half filled and must be dropped. Leftover bytes are no error here, since
// another candidate may follow; the callers check the end.
bool get_candidate(Reader& rd, search::FoundFlow& f) {
  for (auto& t : f.flow.units) {
    if (!rd.get(t)) return false;
  }
  for (double& x : f.start) {
    if (!rd.get(x)) return false;
  }
  std::int32_t sv = 0, v = 0;
  std::int64_t len = 0;
  // Checked as an integer before the cast, so that no value outside 0 to 3 becomes a
  // ScreenVerdict.
  if (!rd.get(sv) || sv < 0 || sv > 3) return false;
  f.screen.verdict = static_cast<search::ScreenVerdict>(sv);
  if (!rd.get(f.screen.exponent) || !rd.get(f.screen.end_time) || !rd.get(f.screen.extent)) return false;
  auto& c = f.confirmation;
  if (!rd.get(v) || v < 0 || v >= search::verdict_count) return false;
  c.verdict = static_cast<search::Verdict>(v);
  for (double& e : c.exponents) {
    if (!rd.get(e)) return false;
  }
  for (double& e : c.standard_errors) {
    if (!rd.get(e)) return false;
  }
  if (!rd.get(c.kaplan_yorke) || !rd.get(c.mean_divergence) || !rd.get(len) || !rd.bytes(c.reason, len)) return false;
  std::int64_t count = 0;
  // Bounded before the allocation below, so a damaged count cannot ask for huge memory. The limit
  // must stay at or above the number of checks a confirmation makes, or its whole block is
  // refused.
  if (!rd.get(count) || count < 0 || count > max_checks) return false;
  c.checks.assign(static_cast<std::size_t>(count), flow::Check{});
  for (flow::Check& k : c.checks) {
    std::int8_t passed = 0;
    if (!rd.get(len) || !rd.bytes(k.name, len) || !rd.get(k.value) || !rd.get(k.limit) || !rd.get(passed) ||
        (passed != 0 && passed != 1)) {
      return false;
    }
    k.passed = passed == 1;
  }
  return rd.get(f.flow.scale) && f.flow.scale > 0;
}

}  // namespace

std::string encode_block(const search::BlockResult& r) {
  Writer w;
  w.put(std::int64_t{r.block});
  w.put(std::int64_t{r.classes});
  for (auto c : r.counts) w.put(std::int64_t{c});
  w.put(static_cast<std::int64_t>(r.candidates.size()));
  for (const auto& f : r.candidates) put_candidate(w, f);
  // A member of a local is not moved implicitly on return; without std::move the bytes would be
  // copied.
  return std::move(w.out);
}

std::optional<search::BlockResult> decode_block(const std::string& bytes) {
  Reader rd(bytes);
  search::BlockResult r;
  std::int64_t n = 0;
  if (!rd.get(r.block) || !rd.get(r.classes)) return std::nullopt;
  for (auto& c : r.counts) {
    if (!rd.get(c)) return std::nullopt;
  }
  if (!rd.get(n) || n < 0 || n > search::block_size) return std::nullopt;
  for (std::int64_t k = 0; k < n; ++k) {
    search::FoundFlow f;
    if (!get_candidate(rd, f)) return std::nullopt;
    // Grown one candidate at a time, so memory follows the bytes really present rather than the
    // claimed n.
    r.candidates.push_back(std::move(f));
  }
  if (!rd.at_end()) return std::nullopt;
  return r;
}

std::string encode_task(const search::ConfirmTask& t) {
  Writer w;
  w.put(std::int64_t{t.block});
  w.put(std::int32_t{t.index});
  put_candidate(w, t.candidate);
  return std::move(w.out);
}

std::optional<search::ConfirmTask> decode_task(const std::string& bytes) {
  Reader rd(bytes);
  search::ConfirmTask t;
  // The || chain reads in wire order and stops at the first failure; reordering its terms would
  // misread the bytes.
  if (!rd.get(t.block) || !rd.get(t.index) || t.index < 0 || !get_candidate(rd, t.candidate) || !rd.at_end()) {
    return std::nullopt;
  }
  return t;
}

std::string encode_work(const search::Work& w) {
  Writer out;
  out.put(static_cast<std::int8_t>(w.kind));
  if (w.kind == search::Work::Kind::block) out.put(std::int64_t{w.block});
  // The task needs no length before it: it is the last thing in the message, and decode_task
  // insists on using up all the rest.
  if (w.kind == search::Work::Kind::confirmation) out.out += encode_task(w.task);
  return std::move(out.out);
}

std::optional<search::Work> decode_work(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto kind = static_cast<std::int8_t>(bytes[0]);
  search::Work w;
  // A named local because the Reader below refers to it.
  const std::string rest = bytes.substr(1);
  switch (kind) {
    case static_cast<std::int8_t>(search::Work::Kind::block): {
      Reader rd(rest);
      if (!rd.get(w.block) || !rd.at_end()) return std::nullopt;
      w.kind = search::Work::Kind::block;
      return w;
    }
    case static_cast<std::int8_t>(search::Work::Kind::confirmation): {
      auto t = decode_task(rest);
      if (!t) return std::nullopt;
      w.kind = search::Work::Kind::confirmation;
      w.task = std::move(*t);
      return w;
    }
    case static_cast<std::int8_t>(search::Work::Kind::later):
    case static_cast<std::int8_t>(search::Work::Kind::none):
      // These kinds carry no data, so their message is exactly one byte.
      if (!rest.empty()) return std::nullopt;
      w.kind = static_cast<search::Work::Kind>(kind);
      return w;
    default:
      return std::nullopt;
  }
}

// Takes its own copy to sort, which puts equal numbers side by side to be counted as runs: {7, 3,
// 7, 7, 7} gives "3, 7 (4 pieces)". An empty list gives an empty string.
std::string held_blocks_text(std::vector<std::int64_t> blocks) {
  std::sort(blocks.begin(), blocks.end());
  std::string s;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < blocks.size();) {
    std::size_t n = 1;
    while (i + n < blocks.size() && blocks[i + n] == blocks[i]) ++n;
    // Reached only when a ninth different block exists. The remainder counts blocks, not pieces:
    // for 1 to 8, 9, 9, 10 it ends with "and 2 more".
    if (shown == 8) {
      std::size_t rest = 0;
      for (std::size_t k = i; k < blocks.size(); ++k) rest += k == i || blocks[k] != blocks[k - 1];
      return s + " and " + std::to_string(rest) + " more";
    }
    s += (shown ? ", " : "") + std::to_string(blocks[i]) + (n > 1 ? " (" + std::to_string(n) + " pieces)" : "");
    ++shown;
    i += n;
  }
  return s;
}

}  // namespace cluster
