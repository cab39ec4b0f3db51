#pragma once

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

// A table, column or database name as a back-quoted identifier; a back quote
// inside is doubled.
std::string sqlIdentifier(std::string_view name);

}  // namespace zz
