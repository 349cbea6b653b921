/*
 * Ties one Java reference to a shared hold on the runtime; moves pass both on together, and the
 * destructor and move assignment give them up through `release`.
 */
#include "wrapper/jab_object.h"

#include <utility>

#include "bridge/loader.h"
#include "wrapper/jab_runtime.h"

namespace corvane {

JabObject::JabObject(std::shared_ptr<JabRuntime> runtime, std::int32_t vm_id, std::int64_t object)
    : runtime_(std::move(runtime)), vm_id_(vm_id), object_(object) {}

JabObject::JabObject(JabObject&& other) noexcept
    : runtime_(std::move(other.runtime_)), vm_id_(other.vm_id_), object_(std::exchange(other.object_, 0)) {}

JabObject& JabObject::operator=(JabObject&& other) noexcept {
  if (this != &other) {
    // Runs while vm_id_ and runtime_ still belong to the old reference.
    release();
    runtime_ = std::move(other.runtime_);
    vm_id_ = other.vm_id_;
    // The zero left in `other` keeps its destructor from releasing the same reference.
    object_ = std::exchange(other.object_, 0);
  }
  return *this;
}

JabObject::~JabObject() { release(); }

void JabObject::release() {
  // The reference goes first: the runtime hold keeps the bridge loaded for it.
  if (object_ != 0) jabapi::ReleaseJavaObject(vm_id_, object_);
  object_ = 0;
  runtime_.reset();
}

}  // namespace corvane
