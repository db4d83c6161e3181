// State, RunEnd and TargetReach as real Python enums (enum.Enum subclasses, so `list(zelvo.State)`
// and `zelvo.State.idle.name` work), with pybind11 type casters that convert the C++ enums to their
// members and back by value. Included by every part that passes these enums (through
// bindings.hpp), so that each sees the casters.
#pragma once

#include <pybind11/pybind11.h>

#include "zelvo/run_end.hpp"
#include "zelvo/shaker.hpp"

namespace zelvo::python {

/// Defines zelvo.State, zelvo.RunEnd and zelvo.TargetReach in `module`.
void add_enums(pybind11::module_& module);

/// The Python class of `Enum` (zelvo.State, zelvo.RunEnd or zelvo.TargetReach), once add_enums()
/// has run.
template <class Enum>
pybind11::handle enum_class();

template <class Enum>
struct EnumName;
template <>
struct EnumName<State> {
  static constexpr char text[] = "State";
};
template <>
struct EnumName<RunEnd> {
  static constexpr char text[] = "RunEnd";
};
template <>
struct EnumName<TargetReach> {
  static constexpr char text[] = "TargetReach";
};

/// Converts between a C++ enum and the members of its Python class by their value.
template <class Enum>
struct EnumCaster {
  PYBIND11_TYPE_CASTER(Enum, pybind11::detail::const_name(EnumName<Enum>::text));

  bool load(pybind11::handle source, bool) {
    if (!pybind11::isinstance(source, enum_class<Enum>())) return false;
    value = static_cast<Enum>(source.attr("value").template cast<int>());
    return true;
  }
  static pybind11::handle cast(Enum from, pybind11::return_value_policy, pybind11::handle) {
    return enum_class<Enum>()(static_cast<int>(from)).release();
  }
};

}  // namespace zelvo::python

namespace pybind11::detail {
template <>
struct type_caster<zelvo::State> : zelvo::python::EnumCaster<zelvo::State> {};
template <>
struct type_caster<zelvo::RunEnd> : zelvo::python::EnumCaster<zelvo::RunEnd> {};
template <>
struct type_caster<zelvo::TargetReach> : zelvo::python::EnumCaster<zelvo::TargetReach> {};
}  // namespace pybind11::detail
