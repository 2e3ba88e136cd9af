// VizPathBinding: an optional path that lives in some other object (the
// map's preview path, say), seen by a widget that must not know that
// object's type: read it, write it, and hear about its changes.
//
// of() builds one from any QObject that has a getter, a setter taking an
// optional string and a change signal without arguments. The binding holds
// the source weakly: once the source is gone, get() answers nothing and
// set() does nothing. observe(context, changed) calls `changed` after each
// change, directly from the change signal, for as long as both the source
// and `context` live. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tw {

struct VizPathBinding {
  using Path = std::optional<std::string>;

  std::function<Path()> get;
  std::function<void(Path)> set;
  std::function<void(QObject* context, std::function<void()> changed)> observe;

  template <typename Source, typename Getter, typename Setter, typename Signal>
  static VizPathBinding of(Source* source, Getter getter, Setter setter, Signal signal) {
    QPointer<Source> weak(source);
    VizPathBinding binding;
    binding.get = [weak, getter]() -> Path {
      if (!weak) return std::nullopt;
      return (weak.data()->*getter)();
    };
    binding.set = [weak, setter](Path path) {
      if (weak) (weak.data()->*setter)(std::move(path));
    };
    binding.observe = [weak, signal](QObject* context, std::function<void()> changed) {
      if (weak) QObject::connect(weak.data(), signal, context, std::move(changed));
    };
    return binding;
  }
};

}  // namespace tw
