// A small map from names to values that keeps the order in which names were first stored.
//
// The widget model relies on order everywhere: widgets are created in table order, status options
// are merged in the order they were first stored, and a later value for a name replaces the
// earlier one in its original place. The maps involved hold tens of entries, so lookups are a
// linear scan over a vector; that keeps iteration cheap and the order obvious.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo::toolkit {

/// Insertion-ordered map with string keys. Storing under an existing key replaces the value and
/// keeps the key's position.
template <class V>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  /// Stores the pairs in order; a repeated key replaces the earlier value in its place.
  OrderedMap(std::initializer_list<value_type> items) {
    for (const auto& item : items) insert_or_assign(item.first, item.second);
  }

  /// The entry of `key`, or end().
  iterator find(std::string_view key) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->first == key) return it;
    return items_.end();
  }
  const_iterator find(std::string_view key) const {
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->first == key) return it;
    return items_.end();
  }
  bool contains(std::string_view key) const { return find(key) != end(); }

  /// The value of `key`, or nullptr when absent.
  V* get(std::string_view key) {
    auto it = find(key);
    return it == end() ? nullptr : &it->second;
  }
  const V* get(std::string_view key) const {
    auto it = find(key);
    return it == end() ? nullptr : &it->second;
  }

  /// The value of `key`; throws std::out_of_range naming the key when absent.
  V& at(std::string_view key) {
    if (V* value = get(key)) return *value;
    throw std::out_of_range("no entry: " + std::string(key));
  }
  const V& at(std::string_view key) const {
    if (const V* value = get(key)) return *value;
    throw std::out_of_range("no entry: " + std::string(key));
  }

  /// The value of `key`, appended default-constructed when absent.
  V& operator[](std::string_view key) {
    if (V* value = get(key)) return *value;
    return items_.emplace_back(std::string(key), V{}).second;
  }

  /// Replaces the value of `key` in place, or appends the pair when the key is new.
  template <class U>
  V& insert_or_assign(std::string_view key, U&& value) {
    if (V* existing = get(key)) return *existing = std::forward<U>(value);
    return items_.emplace_back(std::string(key), std::forward<U>(value)).second;
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }

 private:
  std::vector<value_type> items_;
};

}  // namespace zelvo::toolkit
