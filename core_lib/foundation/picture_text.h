// Whether a text is a picture as avatars travel: a "data:image/TYPE;base64," text whose
// body is base64 alone (in lines or not) and decodes to bytes that begin as a JPEG, PNG,
// GIF or WebP file does. Such a text is ASCII, so it is as long in bytes as in characters
// and crosses the interface with at most its line breaks escaped.
#pragma once

#include <string>

namespace vandrel {

bool is_picture_text(const std::string& text);

}  // namespace vandrel
