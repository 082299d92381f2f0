#pragma once
// The owner of one GObject reference kept beyond a scope (a member, a
// transfer's state): given back when the owner goes. Scoped locals use g_autoptr.
#include <glib-object.h>

#include <memory>

namespace platform {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to `object` (none when null).
template <typename T>
GObjectPtr<T> RefObject(T* object) {
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

}  // namespace platform
