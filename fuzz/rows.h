#pragma once
// A catalogue driver for fuzz targets: every query is answered by the next result set of the input, read as a
// JSON array of result sets, each an array of rows of text cells (null is SQL NULL). The rows then go through
// the importer's own row handlers and the driver's cell readers, as real rows do.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sqlDrivers/driver/driver.h"
#include "utils/json.h"

namespace fuzzrows {

using ResultSet = std::vector<sqlDrivers::Row>;

inline std::vector<ResultSet> Parse(std::string_view input) {
  std::vector<ResultSet> sets;
  auto j = utils::json::Parse(input);
  if (!j || !j->is_array()) return sets;
  for (const auto& set : *j) {
    ResultSet rows;
    if (set.is_array())
      for (const auto& row : set) {
        if (!row.is_array()) continue;
        sqlDrivers::Row cells;
        for (const auto& c : row) {
          if (c.is_string()) cells.push_back(c.get<std::string>());
          else if (c.is_null()) cells.push_back(std::nullopt);
          else cells.push_back(c.dump());
        }
        rows.push_back(std::move(cells));
      }
    sets.push_back(std::move(rows));
  }
  return sets;
}

class Rows : public sqlDrivers::Rows {
 public:
  explicit Rows(ResultSet rows) : rows_(std::move(rows)) {
    size_t width = 0;
    for (const auto& r : rows_) width = std::max(width, r.size());
    for (size_t i = 0; i < width; ++i) columns_.push_back({"c" + std::to_string(i), sqlDrivers::ColumnType::Text});
    for (auto& r : rows_) r.resize(width);
  }
  void Close() override {}

 protected:
  utils::Result<bool> Fetch(sqlDrivers::Row& row) override {
    if (next_ >= rows_.size()) return false;
    row = rows_[next_++];
    return true;
  }

 private:
  ResultSet rows_;
  size_t next_ = 0;
};

class Driver : public sqlDrivers::SQLDriver {
 public:
  explicit Driver(std::vector<ResultSet> sets) : sets_(std::move(sets)) {}
  utils::Status Connect() override { return utils::Ok(); }
  utils::Status Setup(const sqlDrivers::Config&) override { return utils::Ok(); }
  utils::Status Query(const std::string&, const sqlDrivers::RowHandler& handler) override {
    Rows rows(next_ < sets_.size() ? sets_[next_] : ResultSet{});
    ++next_;
    return sqlDrivers::RunHandler(rows, handler);
  }

 private:
  std::vector<ResultSet> sets_;
  size_t next_ = 0;
};

}  // namespace fuzzrows
