#include "wrapper/access/jab_object.h"

#include <utility>

#include "wrapper/access/jab_runtime.h"

namespace corvane {

JabObject::JabObject(std::shared_ptr<JabRuntime> runtime, std::int32_t vm_id, std::int64_t object)
    : runtime_(std::move(runtime)), vm_id_(vm_id), object_(object) {}

JabObject::JabObject(JabObject&& other) noexcept
    : runtime_(std::move(other.runtime_)), vm_id_(other.vm_id_), object_(std::exchange(other.object_, 0)) {}

JabObject& JabObject::operator=(JabObject&& other) noexcept {
  if (this != &other) {
    release();
    runtime_ = std::move(other.runtime_);
    vm_id_ = other.vm_id_;
    object_ = std::exchange(other.object_, 0);
  }
  return *this;
}

JabObject::~JabObject() { release(); }

std::int64_t JabObject::disown() && {
  runtime_.reset();
  return std::exchange(object_, 0);
}

void JabObject::release() {
  // The reference goes first: the runtime hold keeps the bridge loaded for it.
  if (object_ != 0 && !ReleaseBatch::defer(runtime_, vm_id_, object_)) {
    runtime_->bridge().ReleaseJavaObject(vm_id_, object_);
  }
  object_ = 0;
  runtime_.reset();
}

namespace {
// The outermost batch living on this thread (a plain pointer: nothing to destroy at thread exit).
thread_local ReleaseBatch* current_batch = nullptr;
}  // namespace

ReleaseBatch::ReleaseBatch() : outer_(current_batch) {
  if (outer_ == nullptr) current_batch = this;
}

ReleaseBatch::~ReleaseBatch() {
  if (outer_ != nullptr) return;  // the outermost releases
  current_batch = nullptr;
  release_gathered();
}

bool ReleaseBatch::defer(const std::shared_ptr<JabRuntime>& runtime, std::int32_t vm_id, std::int64_t object) {
  ReleaseBatch* batch = current_batch;
  if (batch == nullptr) return false;
  // One Java VM and one runtime at a time: a reference of another goes after what is gathered.
  if (!batch->objects_.empty() && (batch->vm_id_ != vm_id || batch->runtime_ != runtime)) batch->release_gathered();
  if (batch->objects_.empty()) {
    batch->runtime_ = runtime;
    batch->vm_id_ = vm_id;
  }
  batch->objects_.push_back(object);
  return true;
}

void ReleaseBatch::release_gathered() {
  if (!objects_.empty()) {
    runtime_->bridge().ReleaseJavaObjects(vm_id_, objects_.data(), static_cast<jabapi::jint>(objects_.size()));
  }
  objects_.clear();
  runtime_.reset();
}

}  // namespace corvane
