// Whether a text is a picture as avatars travel: a "data:image/TYPE;base64," text whose
// body is base64 alone and decodes to bytes that begin as a JPEG, PNG, GIF or WebP
// file does. Such a text is printable ASCII, so it is as long in bytes as in characters
// and crosses the interface unescaped.
#pragma once

#include <string>

namespace vandrel {

bool is_picture_text(const std::string& text);

}  // namespace vandrel
