#include "host/host_protocol.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core_lib/foundation/json.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/foundation/text_utils.h"
#include "core_lib/store/ids.h"

namespace vandrel::host {

static_assert(limits::files_per_request *
                      (2 * limits::file_url_bytes + limits::id_bytes + 2 * limits::size_text_bytes + 128) <
                  max_line_bytes,
              "the largest offer the core takes must fit on a line");

namespace {

// The name a reply carries when its line names nothing.
const std::string no_name = "-";

bool is_valid_tag(const std::string& tag) { return tag.size() <= max_tag_bytes && is_safe_id(tag); }

// The first word of the text (up to a blank), and where the text goes on after it.
std::string first_word(const std::string& text, std::string* rest = nullptr) {
    const auto space = text.find_first_of(" \t");
    if (rest) *rest = space == std::string::npos ? "" : text.substr(space + 1);
    return text.substr(0, space);
}

bool is_blank(char c) { return c != '\n' && std::isspace(static_cast<unsigned char>(c)) != 0; }

// The characters a backslash escapes inside double quotes; before any other it stays.
bool escapable_in_double_quotes(char c) { return c == '"' || c == '\\' || c == '$' || c == '`'; }

// Splits the text into words as a POSIX shell quotes them (see the header). False, with
// the error, for an unterminated quote or a backslash that ends the text.
bool split_words(const std::string& text, std::vector<std::string>& out, std::string& error) {
    std::string word;
    bool in_word = false;  // a quoted "" is a word too, though it holds nothing
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_blank(c)) {
            if (in_word) out.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            const auto end = text.find('\'', i + 1);
            if (end == std::string::npos) {
                error = "unterminated single quote (')";
                return false;
            }
            word.append(text, i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            bool closed = false;
            for (++i; i < text.size() && !closed; ++i) {
                if (text[i] == '"')
                    closed = true;
                else if (text[i] == '\\' && i + 1 < text.size() && escapable_in_double_quotes(text[i + 1]))
                    word += text[++i];
                else
                    word += text[i];
            }
            if (!closed) {
                error = "unterminated double quote (\")";
                return false;
            }
            --i;  // the loop above stepped past the closing quote
        } else if (c == '\\') {
            if (i + 1 == text.size()) {
                error = "a backslash ends the line and escapes nothing";
                return false;
            }
            word += text[++i];
        } else {
            word += c;
        }
    }
    if (in_word) out.push_back(std::move(word));
    return true;
}

std::string strip(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

std::string strip_leading(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    return first == std::string::npos ? "" : s.substr(first);
}

command invalid(const std::string& name, std::string code, std::string why) {
    command c;
    c.reply_to = name;
    return refused(std::move(c), std::move(code), std::move(why));
}

const std::string wrong_arguments = "invalid_arguments";

// A JSON object at the start of the text, up to its matching brace; the rest after it.
bool take_json_object(const std::string& text, std::string& object, std::string& rest) {
    if (text.empty() || text[0] != '{') return false;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '{')
            ++depth;
        else if (c == '}' && --depth == 0) {
            object = text.substr(0, i + 1);
            rest = text.substr(i + 1);
            return true;
        }
    }
    return false;
}

// The dialog PickAndSendByCategory opens for the request: the folder dialog for the type
// "folder", the files dialog for anything else (an unreadable request included).
dialog category_dialog(const std::string& request_json) {
    std::string error;
    const Json request = Json::parse(request_json, error);
    return request["type"].string_value() == "folder" ? dialog::folder_to_send : dialog::files;
}

const std::map<std::string, std::string> pick_usages = {
    {":pick-folder", "usage: :pick-folder PEER PATH"},
    {":pick-files", "usage: :pick-files PATH..."},
    {":pick-category", "usage: :pick-category JSON PATH..."},
    {":pick-image", "usage: :pick-image PATH"},
    {":pick-accepted-folder", "usage: :pick-accepted-folder PATH"},
};

// A pick that answers the dialog with the paths.
command pick(command_kind kind, dialog answers, std::vector<std::string> paths) {
    command c;
    c.kind = kind;
    c.answers = answers;
    c.paths = std::move(paths);
    return c;
}

command parse_untagged(const std::string& raw) {
    const std::string line = strip(raw);
    command c;
    if (line.empty()) return c;
    if (line[0] != ':') {
        const auto space = line.find_first_of(" \t");
        c.kind = command_kind::api_request;
        c.endpoint = line.substr(0, space);
        c.body = space == std::string::npos ? "" : strip(line.substr(space + 1));
        c.reply_to = c.endpoint;
        std::string error;
        // The core would read a broken body as some other request.
        if (!c.body.empty() && (Json::parse(c.body, error), !error.empty()))
            return refused(std::move(c), "invalid_json", "the body is not JSON: " + error);
        return c;
    }
    const auto space = line.find_first_of(" \t");
    const std::string name = line.substr(0, space);
    // Only the line's end is cut off, not its trailing blanks: an escaped blank may end a path.
    std::string args = raw.substr(raw.find(':') + name.size());
    if (!args.empty() && args.back() == '\r') args.pop_back();
    args = strip_leading(args);
    if (name == ":quit") {
        c.kind = command_kind::quit;
        c.reply_to = name;
        return c;
    }
    const auto usage = pick_usages.find(name);
    if (usage == pick_usages.end()) return invalid(name, "unknown_command", "unknown command " + name);
    std::string json;
    if (name == ":pick-category") {
        std::string rest;
        if (!take_json_object(args, json, rest)) return invalid(name, wrong_arguments, usage->second);
        args = rest;
    }
    std::vector<std::string> w;
    std::string error;
    if (!split_words(args, w, error)) return invalid(name, wrong_arguments, name + ": " + error);
    if (std::find(w.begin(), w.end(), std::string()) != w.end()) return invalid(name, "empty_path", "a path is empty");
    if (name == ":pick-folder") {
        if (w.size() != 2) return invalid(name, wrong_arguments, usage->second);
        c = pick(command_kind::pick_folder, dialog::folder_to_send, {w[1]});
        c.peer = w[0];
    } else if (name == ":pick-files") {
        if (w.empty()) return invalid(name, wrong_arguments, usage->second);
        c = pick(command_kind::pick_files, dialog::files, w);
    } else if (name == ":pick-category") {
        // A pick names what it picks: no path would send nothing.
        if (w.empty()) return invalid(name, wrong_arguments, usage->second);
        c = pick(command_kind::pick_category, category_dialog(json), w);
        c.body = json;
    } else if (name == ":pick-image") {
        if (w.size() != 1) return invalid(name, wrong_arguments, usage->second);
        c = pick(command_kind::pick_image, dialog::image, w);
    } else {
        if (w.size() != 1) return invalid(name, wrong_arguments, usage->second);
        c = pick(command_kind::pick_accepted_folder, dialog::accepted_folder, w);
        c.endpoint = "/add_accepted_folder";
        c.body = "{}";
    }
    c.reply_to = name;
    return c;
}

}  // namespace

command parse_command(const std::string& raw) {
    const std::string line = strip(raw);
    if (line.empty() || line[0] != '#') return parse_untagged(raw);
    const std::string tag = first_word(line.substr(1));
    // The rest is read as a line of its own; a pick's trailing blanks stay its own.
    command c = parse_untagged(raw.substr(raw.find('#') + 1 + tag.size()));
    if (c.reply_to.empty()) c.reply_to = no_name;
    if (!is_valid_tag(tag)) {
        return refused(
            std::move(c), "invalid_tag",
            "a tag is 1 to " + std::to_string(max_tag_bytes) + " letters, digits, \"-\", \"_\" or \".\", then a blank");
    }
    c.tag = tag;
    if (c.kind == command_kind::empty) return refused(std::move(c), "empty_request", "the line names no request");
    return c;
}

command line_too_long(const std::string& head) {
    command c;
    std::string rest = strip_leading(head);
    if (!rest.empty() && rest[0] == '#') {
        const std::string tag = first_word(rest.substr(1), &rest);
        if (is_valid_tag(tag)) c.tag = tag;
        rest = strip_leading(rest);
    }
    c.reply_to = first_word(rest);
    if (c.reply_to.empty()) c.reply_to = no_name;
    return refused(std::move(c), "line_too_long",
                   "the line is longer than " + std::to_string(max_line_bytes) + " bytes; it was passed over");
}

command refused(command c, std::string error_code, std::string error) {
    c.kind = command_kind::invalid;
    c.answers.reset();
    c.error_code = std::move(error_code);
    c.error = std::move(error);
    return c;
}

std::string error_reply(const command& c) {
    return reply_line(
        c.tag, c.reply_to,
        Json(Json::object{{"error_code", c.error_code}, {"message", c.error}, {"status", "error"}}).dump());
}

std::string success_reply(const command& c) {
    return reply_line(c.tag, c.reply_to, Json(Json::object{{"status", "success"}}).dump());
}

std::string one_utf8_line(const std::string& text) {
    static const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = utf8_char_at(text, i, &code);
        if (length == 0) {
            line += replacement;
            ++i;
            continue;
        }
        if (breaks_a_line(code))
            line += replacement;
        else
            line.append(text, i, length);
        i += length;
    }
    return line;
}

std::string reply_line(const std::string& tag, const std::string& name, const std::string& reply) {
    return one_utf8_line("reply " + (tag.empty() ? "" : "#" + tag + " ") + name + " " + reply);
}

std::string event_line(const std::string& text) { return one_utf8_line("event " + text); }

}  // namespace vandrel::host
