#pragma once
// What the platform database returns and takes: rows of typed cells, bound parameters, and
// the error that carries the client library's own text.

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace harbix::vdi {

// A DATETIME / TIMESTAMP / DATE value as the server sent it (no time zone applied).
struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string text() const;  // "2026-12-14 08:10:07"
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

struct Null {
  friend auto operator<=>(const Null&, const Null&) = default;
};

// One value of a result row: a whole number, text, a date-time, or SQL NULL.
using Cell = std::variant<Null, std::int64_t, std::string, DateTime>;
using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

// How the pages show a cell: NULL as empty text, numbers in decimal, date-times as text().
std::string cell_text(const Cell& cell);
bool is_null(const Cell& cell);

// A value bound to one "?" of a statement; never part of the statement's text.
using Param = std::variant<std::int64_t, std::string>;
using Params = std::vector<Param>;

// A failure of the database: the client library's error text and number, unchanged.
class DbError : public std::runtime_error {
 public:
  DbError(const std::string& what, unsigned code) : std::runtime_error(what), code_(code) {}
  unsigned code() const { return code_; }

 private:
  unsigned code_;
};

}  // namespace harbix::vdi
