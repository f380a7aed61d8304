#pragma once
// Reading every page of one listing: per compartment, several compartments at once on a fixed worker group of
// min(8, n), or once for a listing that is not per compartment. Pages follow the service's next-page token
// (a token coming round again ends the listing with an error instead of a loop); every page call is followed
// by a pause of 200 ms, so the bound of 8 also bounds the rate of calls.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "http/paging.h"
#include "utils/error.h"
#include "utils/pool.h"
#include "utils/times.h"

namespace oracleBackup::http {

// A compartment as the identity service lists it; only its id is read downstream.
struct Compartment {
  std::string id;
  std::string name;
  std::string lifecycleState;
};

inline constexpr std::chrono::milliseconds PagePause{200};
inline constexpr size_t MaxWorkers = 8;
// The provider's code for a resource hidden from the user or absent: a compartment refused so is skipped.
inline constexpr const char* NotAuthorizedOrNotFound = "NotAuthorizedOrNotFound";

template <typename T>
struct PageResult {
  std::vector<T> items;
  std::string next;  // opc-next-page; "" on the last page
};

template <typename T>
using CompartmentPage = std::function<utils::Result<PageResult<T>>(const std::string& compartmentId,
                                                                   const std::string& page)>;
template <typename T>
using Page = std::function<utils::Result<PageResult<T>>(const std::string& page)>;

class Client {
 public:
  void SetCompartments(std::shared_ptr<const std::vector<Compartment>> list) { compartments_ = std::move(list); }
  const std::vector<Compartment>& compartments() const {
    static const std::vector<Compartment> none;
    return compartments_ ? *compartments_ : none;
  }

 private:
  std::shared_ptr<const std::vector<Compartment>> compartments_;
};

inline Client NewClient() { return Client{}; }

// What FetchData gives back: the records of every compartment read to its end, and the first recorded error.
template <typename T>
struct Fetched {
  std::vector<T> items;
  std::optional<utils::Error> error;
};

// Every page of one compartment's listing, pausing after each call.
template <typename T>
utils::Result<std::vector<T>> ReadCompartment(const CompartmentPage<T>& page, const std::string& compartmentId) {
  std::vector<T> mine;
  ::http::paging::Options o{.style = ::http::paging::Style::PageToken, .stopOnEmpty = false,
                            .what = "the listing of compartment " + compartmentId};
  auto st = ::http::paging::Walk(o, [&](const ::http::paging::Position& at) -> utils::Result<::http::paging::Page> {
    auto r = page(compartmentId, at.token);
    if (!r) return utils::Fail(r.error());
    utils::Sleep(PagePause);
    size_t n = r->items.size();
    for (auto& x : r->items) mine.push_back(std::move(x));
    return ::http::paging::Page{.count = n, .next = std::move(r->next)};
  });
  if (!st) return utils::Fail(st.error());
  return mine;
}

template <typename T>
Fetched<T> FetchData(const Client& client, const CompartmentPage<T>& page) {
  const auto& list = client.compartments();
  if (list.empty()) return {{}, utils::Error("no compartments set")};
  utils::WorkerGroup<T> group(std::min(MaxWorkers, list.size()), utils::KeepFailure::First);
  for (const auto& c : list) {
    group.Run([&page, id = c.id](typename utils::WorkerGroup<T>::Sink& sink) -> utils::Status {
      auto mine = ReadCompartment(page, id);
      if (!mine) {
        if (mine.error().code() == NotAuthorizedOrNotFound) return utils::Ok();
        return utils::Fail(utils::Wrapf(mine.error(), fmt::format("error fetching data for compartment {}: {{}}", id)));
      }
      sink.AddAll(std::move(*mine));
      return utils::Ok();
    });
  }
  auto [items, error] = group.WaitAll();
  return {std::move(items), std::move(error)};
}

template <typename T>
utils::Result<std::vector<T>> FetchDataWithoutCompartment(const Page<T>& page) {
  std::vector<T> all;
  ::http::paging::Options o{.style = ::http::paging::Style::PageToken, .stopOnEmpty = false, .what = "the listing"};
  auto st = ::http::paging::Walk(o, [&](const ::http::paging::Position& at) -> utils::Result<::http::paging::Page> {
    if (at.index > 0) utils::Sleep(PagePause);
    auto r = page(at.token);
    if (!r) return utils::Fail(r.error());
    size_t n = r->items.size();
    for (auto& x : r->items) all.push_back(std::move(x));
    return ::http::paging::Page{.count = n, .next = std::move(r->next)};
  });
  if (!st) return utils::Fail(utils::Wrapf(st.error(), "error fetching data: {}"));
  return all;
}

}  // namespace oracleBackup::http
