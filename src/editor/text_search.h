#pragma once
// Find, find next, replace and replace all of the text editor and viewer windows, over a
// document that the window provides (its editor control; a plain string in tests).
// GUI thread only, like the windows that use it.

#include <optional>
#include <string>
#include <string_view>

namespace harbix::editor {

struct SearchFlags {
  bool down = true;
  bool whole_word = false;
  bool match_case = false;
};

struct Match {
  long start = 0;
  long end = 0;
};

// The document a search runs over. Positions are byte offsets into its UTF-8 text.
class SearchTarget {
 public:
  virtual ~SearchTarget() = default;
  virtual long length() const = 0;
  // from <= to: the first match lying within [from, to); from > to: the last match within [to, from).
  virtual std::optional<Match> find(long from, long to, std::string_view what, const SearchFlags& flags) const = 0;
  virtual void replace(const Match& range, std::string_view with) = 0;
  virtual long anchor() const = 0;
  // Brings the match into view and selects it (the selection's anchor becomes its start).
  virtual void show(const Match& match) = 0;
};

class TextSearch {
 public:
  explicit TextSearch(SearchTarget& target) : target_(target) {}

  // The first search of the find dialog: from the anchor onwards, then the rest of the text.
  // False when the text does not occur (the window says so).
  bool find(std::string_view what, const SearchFlags& flags);
  // From just past the anchor; wraps around once. False when nothing was found even then.
  bool find_next(std::string_view what, const SearchFlags& flags);
  // A find, then the match is replaced and the range of the old match's length selected.
  bool replace(std::string_view what, std::string_view with, const SearchFlags& flags);
  // Replaces every occurrence from the start, each search continuing after the inserted text.
  // Returns the number replaced; 0 when the text does not occur.
  int replace_all(std::string_view what, std::string_view with, const SearchFlags& flags);

 private:
  SearchTarget& target_;
};

// A SearchTarget over a string, with the editor's notion of words (letters, digits, "_" and
// every non-ASCII byte) and ASCII case folding.
class StringTarget : public SearchTarget {
 public:
  explicit StringTarget(std::string text) : text_(std::move(text)) {}
  long length() const override { return static_cast<long>(text_.size()); }
  std::optional<Match> find(long from, long to, std::string_view what, const SearchFlags& flags) const override;
  void replace(const Match& range, std::string_view with) override;
  long anchor() const override { return anchor_; }
  void show(const Match& match) override { anchor_ = match.start, selection_end_ = match.end; }

  const std::string& text() const { return text_; }
  void set_anchor(long anchor) { anchor_ = selection_end_ = anchor; }
  Match selection() const { return {anchor_, selection_end_}; }

 private:
  bool matches_at(long pos, std::string_view what, const SearchFlags& flags) const;

  std::string text_;
  long anchor_ = 0;
  long selection_end_ = 0;
};

}  // namespace harbix::editor
