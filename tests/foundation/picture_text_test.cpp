#include "core_lib/foundation/picture_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vandrel {
namespace {

// What a peer may answer as its avatar: only texts that are pictures are taken.
TEST(PictureText, OnlyBase64DataOfAPictureIsAPicture) {
    const struct {
        const char* what;
        std::string text;
        bool picture;
    } cases[] = {
        {"a JPEG", "data:image/jpeg;base64,/9j/4AAQ", true},
        {"a PNG with padding", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==", true},
        {"a GIF", "data:image/gif;base64,R0lGODlhAQABAA==", true},
        {"a WebP", "data:image/webp;base64,UklGRiQAAABXRUJQVlA4", true},
        {"empty", "", false},
        {"no data URI", "iVBORw0KGgoAAAAN", false},
        {"not base64", "data:image/png,iVBORw0KGgoAAAAN", false},
        {"no type", "data:image/;base64,iVBORw0KGgoAAAAN", false},
        {"base64 of no picture", "data:image/png;base64,AAAAAAAAAAAAAAAA", false},
        {"a body cut short", "data:image/png;base64,iVBORw0KGgoAAAA", false},
        {"padding inside", "data:image/png;base64,iVBORw0KGgo=AAAN", false},
        {"a NUL in the body", "data:image/png;base64,iVBORw0KGgoAAAAN" + std::string(4, '\0'), false},
        {"four-byte characters in the body", "data:image/png;base64,iVBORw0KGgoAAAAN\xF0\x9F\x98\x80", false},
        {"a NUL first", std::string(1, '\0') + "data:image/png;base64,iVBORw0KGgoAAAAN", false},
        {"base64 in lines", "data:image/png;base64,iVBORw0K\r\nGgoAAAAN\n", true},
        {"a tab", "data:image/png;base64,iVBORw0K\tGgoAAAAN", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_picture_text(c.text), c.picture) << c.what;
}

}  // namespace
}  // namespace vandrel
