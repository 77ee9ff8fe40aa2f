// Escaping of bytes that may not stand for themselves: on a terminal (where a control byte
// could drive it) or in a file name (where some bytes are not allowed). One function, with
// each place's rule named here, so that no caller writes its own loop.
#pragma once
#include <string>
#include <string_view>

namespace platform {

enum class EscapeRule {
  // A word of the command line in a message: every byte outside 32..126 as \xhh.
  printable_ascii,
  // A report that may hold the system's text or a user's path: the control bytes, DEL and
  // the C1 controls as UTF-8 writes them (C2 80 to C2 9F, both bytes) as \xhh; other
  // UTF-8 text stays readable.
  terminal_controls,
  // A part of a file name: every byte outside 32..126 and each of / \ < > : " | ? * as %HH
  // ('%' itself stays, like the rest of printable ASCII).
  file_name,
};

// `text` with every byte the rule does not keep written as its escape.
std::string escape_bytes(std::string_view text, EscapeRule rule);

// `word` quoted so that a POSIX shell passes exactly its bytes: bare when it holds only
// letters, digits and % + , - . / : = @ _ ^; '...' when it is printable ASCII (a ' as
// '\''); otherwise $'...' with \xHH for the bytes outside printable ASCII, \\ and \'.
// (A word that starts with '-' is still an option to the program: callers put "--"
// before it.) One function for every command line the program prints.
std::string shell_quote(std::string_view word);

// The words that select a flow by its 31-byte code on a command line, as a shell takes
// them: the code as shell_quote writes it, after "--" when it starts with '-'; or, when
// the code holds a zero byte, which no shell word can carry (bash ends a $'...' word
// there, and no program receives it in argv), "--flow" and `equations` quoted: the
// flow's equations, which the program reads back into the same code (type letter Q). A
// flow without a code (empty `code`: coefficients no code can hold) is its equations too.
std::string code_selection_words(std::string_view code, std::string_view equations);

}  // namespace platform
