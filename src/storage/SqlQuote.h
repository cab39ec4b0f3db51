#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zz {

// The one way outside text enters a statement. Statements are built as text,
// so every value from an operator, a driver, a file, a peer or a dump goes
// through these. They assume a single-byte or UTF-8 connection character set
// (ours is cp1251) and a session without NO_BACKSLASH_ESCAPES, which the
// provider clears when it connects.

// `text` escaped for the inside of a single-quoted literal: backslash, both
// quotes, NUL, LF, CR and Ctrl-Z are written as backslash sequences.
std::string sqlEscape(std::string_view text);

// `text` as a complete single-quoted literal: "'" + sqlEscape(text) + "'".
std::string sqlQuote(std::string_view text);

// A value read back from the server or a dump: NULL (no value) becomes the
// keyword null, anything else a quoted literal.
std::string sqlValue(const std::optional<std::string>& value);

// UTF-8 text of the program (an operator's entry, a driver's name, a
// setting) as a complete quoted literal in the bytes the connection carries:
// converted to cp1251 first, then escaped, so the escaping applies to exactly
// the bytes sent. Cut to at most `maxChars` characters, the width of the
// column it goes to, so a long text is shortened instead of making the
// statement fail (the server is strict about lengths).
std::string sqlText(std::string_view utf8, size_t maxChars = std::string_view::npos);

// A number with exactly `decimals` digits after the point ("2.95"),
// whatever the process locale (a window toolkit may switch it to one with a
// decimal comma). A value that is not finite is written as 0.
std::string sqlFixed(double value, int decimals);

// A table, column or database name as a back-quoted identifier; a back quote
// inside is doubled.
std::string sqlIdentifier(std::string_view name);

}  // namespace zz
