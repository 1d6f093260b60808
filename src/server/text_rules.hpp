#pragma once
// How the server compares and cleans the texts phones send.

#include <string>
#include <string_view>

namespace merkabo::server {

// Without Unicode white space (the White_Space property) at both ends.
// Expects valid UTF-8.
std::string_view trimmed(std::string_view utf8);

// Lower and upper case of the letters of the scripts a shop's names are
// written in (Latin with its accented letters, Greek, Cyrillic); other
// characters stay as they are. Expects valid UTF-8.
std::string lowerCased(std::string_view utf8);
std::string upperCased(std::string_view utf8);

// Equal when only the case of ASCII letters differs.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Equal when only the letter case differs, in all of Unicode ("LÁCTEOS" is
// "Lácteos", "STRASSE" is "Straße"), and composed and decomposed accents
// compare equal. Expects valid UTF-8.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace merkabo::server
