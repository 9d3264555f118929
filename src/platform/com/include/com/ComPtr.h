#pragma once
// ComPtr<T>: owns one reference to a COM object and releases it when it goes.
#include <cstddef>
#include <utility>

#include "com/Interfaces.h"

namespace kora::com {

template <class T> class ComPtr {
  public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Shares the object: takes a reference of its own (AddRef), like a copy.
    explicit ComPtr(T* object) noexcept : ptr_(object) {
        if (ptr_ != nullptr) ptr_->AddRef();
    }
    // Takes over a reference the caller already owns (no AddRef), e.g. from a function
    // that returned an AddRef'ed pointer.
    [[nodiscard]] static ComPtr adopt(T* object) noexcept {
        ComPtr result;
        result.ptr_ = object;
        return result;
    }

    ComPtr(const ComPtr& other) noexcept : ComPtr(other.ptr_) {}
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(const ComPtr& other) noexcept {
        ComPtr(other).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).swap(*this);
        return *this;
    }
    ~ComPtr() { reset(); }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    T& operator*() const noexcept { return *ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    // Releases the reference held.
    void reset() noexcept {
        if (T* old = std::exchange(ptr_, nullptr)) old->Release();
    }
    // Gives the reference to the caller, who must Release it.
    [[nodiscard]] T* detach() noexcept { return std::exchange(ptr_, nullptr); }
    void swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

    // For [out] parameters: releases what is held and returns the address to fill with
    // an AddRef'ed pointer (CoCreateInstance(..., ptr.putVoid()), factory(..., ptr.put())).
    T** put() noexcept {
        reset();
        return &ptr_;
    }
    void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }

    // QueryInterface for another interface; the result is empty on failure and `hr`
    // (when given) receives the status.
    template <class U> ComPtr<U> as(REFIID iid, HRESULT* hr = nullptr) const noexcept {
        ComPtr<U> result;
        const HRESULT status = ptr_ == nullptr ? E_POINTER : ptr_->QueryInterface(iid, result.putVoid());
        if (FAILED(status)) result.reset();
        if (hr != nullptr) *hr = status;
        return result;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.ptr_ == b.ptr_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }

  private:
    T* ptr_ = nullptr;
};

} // namespace kora::com
