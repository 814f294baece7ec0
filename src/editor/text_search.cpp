#include "editor/text_search.h"

#include <cctype>

#include "app/text.h"

namespace harbix::editor {
namespace {

bool word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

}  // namespace

bool TextSearch::find(std::string_view what, const SearchFlags& flags) {
  const long anchor = target_.anchor(), end = target_.length();
  std::optional<Match> m = flags.down ? target_.find(anchor, end, what, flags) : target_.find(anchor, 0, what, flags);
  if (!m) m = flags.down ? target_.find(0, anchor, what, flags) : target_.find(end, anchor, what, flags);
  if (m) target_.show(*m);
  return m.has_value();
}

bool TextSearch::find_next(std::string_view what, const SearchFlags& flags) {
  const long anchor = target_.anchor(), end = target_.length();
  std::optional<Match> m =
      flags.down ? target_.find(std::min(anchor + 1, end), end, what, flags) : target_.find(anchor, 0, what, flags);
  if (!m) m = flags.down ? target_.find(0, end, what, flags) : target_.find(end, 0, what, flags);
  if (m) target_.show(*m);
  return m.has_value();
}

bool TextSearch::replace(std::string_view what, std::string_view with, const SearchFlags& flags) {
  if (!find(what, flags)) return false;
  long start = target_.anchor();
  std::optional<Match> m = target_.find(start, target_.length(), what, flags);
  if (!m || m->start != start) return false;
  target_.replace(*m, with);
  target_.show({m->start, m->start + (m->end - m->start)});
  return true;
}

int TextSearch::replace_all(std::string_view what, std::string_view with, const SearchFlags& flags) {
  if (what.empty() || !target_.find(0, target_.length(), what, flags)) return 0;
  int count = 0;
  long from = 0;
  while (auto m = target_.find(from, target_.length(), what, flags)) {
    target_.replace(*m, with);
    from = m->start + static_cast<long>(with.size());
    ++count;
  }
  return count;
}

bool StringTarget::matches_at(long pos, std::string_view what, const SearchFlags& flags) const {
  const auto n = static_cast<long>(what.size());
  if (pos < 0 || pos + n > length()) return false;
  std::string_view here = std::string_view(text_).substr(static_cast<std::size_t>(pos), what.size());
  if (flags.match_case ? here != what : !app::equals_ignoring_case(here, what)) return false;
  if (flags.whole_word) {
    if (pos > 0 && word_char(static_cast<unsigned char>(text_[static_cast<std::size_t>(pos - 1)]))) return false;
    if (pos + n < length() && word_char(static_cast<unsigned char>(text_[static_cast<std::size_t>(pos + n)])))
      return false;
  }
  return true;
}

std::optional<Match> StringTarget::find(long from, long to, std::string_view what, const SearchFlags& flags) const {
  const auto n = static_cast<long>(what.size());
  if (n == 0) return std::nullopt;
  if (from <= to) {
    for (long p = from; p + n <= to; ++p)
      if (matches_at(p, what, flags)) return Match{p, p + n};
  } else {
    for (long p = from - n; p >= to; --p)
      if (matches_at(p, what, flags)) return Match{p, p + n};
  }
  return std::nullopt;
}

void StringTarget::replace(const Match& range, std::string_view with) {
  text_.replace(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.end - range.start), with);
}

}  // namespace harbix::editor
