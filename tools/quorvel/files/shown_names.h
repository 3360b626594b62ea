// Names and messages as they reach a terminal. A file name may hold any
// byte but '/' and NUL: a newline in it would forge a second line of
// output, an escape sequence would drive the terminal. Every message shows
// names through ShownName, and every line the command prints goes through
// Printable, which escapes whatever control character is still left (a
// library's own message may quote a name).
#pragma once

#include <string>

namespace quorvel {

// `name` as it is when it holds only printable characters; otherwise
// quoted as `ls` and the shell quote such names, $'...', with \n, \t, \r,
// \a, \b, \f, \v, \\ and \' for what has them and three octal digits for
// every other control character and every byte that is not UTF-8:
// "a\nb" -> $'a\nb', "x\x1b[1m" -> $'x\033[1m'.
std::string ShownName(const std::string& name);

// `text` with each control character, and each byte that is not UTF-8,
// written as a backslash and three octal digits.
std::string Printable(const std::string& text);

}  // namespace quorvel
