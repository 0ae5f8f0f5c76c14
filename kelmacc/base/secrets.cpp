#include "kelmacc/base/secrets.h"

#include <vector>

#include "kelmacc/base/ascii.h"
#include "kelmacc/base/text.h"

namespace kelmacc {
namespace {

constexpr std::string_view kMask = "***";

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// Whether a password key ("pwd" or "password", any case) starts at `at` as a
// word of its own, followed by blanks and "="; the position just after the
// "=" goes to `value_at`.
bool PasswordKeyAt(std::string_view text, size_t at, size_t& value_at) {
  if (at > 0 && IsNameChar(text[at - 1])) return false;
  for (std::string_view key :
       {std::string_view("password"), std::string_view("pwd")}) {
    if (!EqualsIgnoringAsciiCase(text.substr(at, key.size()), key)) continue;
    size_t next = at + key.size();
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) {
      ++next;
    }
    if (next < text.size() && text[next] == '=') {
      value_at = next + 1;
      return true;
    }
  }
  return false;
}

// The end of the value that starts at `at` (blanks before it skipped into
// `at`): a braced value ends after its closing brace (or at the end of the
// line; "}}" is a brace inside it), any other at a ";", a quote or the end of
// the line.
size_t ValueEnd(std::string_view text, size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < text.size() && text[at] == '{') {
    // "}}" inside braces is a brace of the value.
    size_t close = text.find_first_of("}\r\n", at);
    while (close != std::string_view::npos && text[close] == '}' &&
           close + 1 < text.size() && text[close + 1] == '}') {
      close = text.find_first_of("}\r\n", close + 2);
    }
    if (close == std::string_view::npos) return text.size();
    return text[close] == '}' ? close + 1 : close;
  }
  const size_t end = text.find_first_of(";\"'\r\n", at);
  return end == std::string_view::npos ? text.size() : end;
}

// The values of the password keys of a connection string, braced and bare.
std::vector<std::string> Passwords(std::string_view connection_string) {
  std::vector<std::string> secrets;
  size_t pos = 0;
  while (pos < connection_string.size()) {
    const size_t equals = connection_string.find('=', pos);
    if (equals == std::string_view::npos) break;
    const std::string_view key =
        Trim(connection_string.substr(pos, equals - pos), " ");
    size_t value_start = equals + 1;
    while (value_start < connection_string.size() &&
           connection_string[value_start] == ' ') {
      ++value_start;
    }
    std::string_view value;
    if (value_start < connection_string.size() &&
        connection_string[value_start] == '{') {
      const size_t close = connection_string.find('}', value_start);
      const size_t value_end =
          close == std::string_view::npos ? connection_string.size() : close;
      value = connection_string.substr(value_start + 1,
                                       value_end - value_start - 1);
      pos = connection_string.find(';', value_end);
    } else {
      pos = connection_string.find(';', value_start);
      value = Trim(
          connection_string.substr(value_start, pos == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : pos - value_start),
          " ");
    }
    if ((EqualsIgnoringAsciiCase(key, "pwd") ||
         EqualsIgnoringAsciiCase(key, "password")) &&
        !value.empty()) {
      secrets.push_back("{" + std::string(value) + "}");
      secrets.emplace_back(value);
    }
    if (pos == std::string_view::npos) break;
    ++pos;
  }
  return secrets;
}

}  // namespace

std::string MaskPasswords(std::string_view text,
                          std::string_view connection_string) {
  std::string masked;
  masked.reserve(text.size());
  size_t copied = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    size_t value_at = 0;
    if (!PasswordKeyAt(text, at, value_at)) continue;
    const size_t end = ValueEnd(text, value_at);
    if (end == value_at) continue;
    masked.append(text.substr(copied, value_at - copied));
    masked.append(kMask);
    copied = end;
    at = end - 1;
  }
  masked.append(text.substr(copied));
  for (const std::string& secret : Passwords(connection_string)) {
    for (size_t at = masked.find(secret); at != std::string::npos;
         at = masked.find(secret, at + kMask.size())) {
      masked.replace(at, secret.size(), kMask);
    }
  }
  return masked;
}

}  // namespace kelmacc
