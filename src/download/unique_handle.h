// One move-only owner for every handle kind: a traits class says how to close
// and which value means "none". Closing preserves GetLastError() and errno,
// because the codes the program reports are read after clean-up. Traits are
// usually empty; a kind whose close function is bound at run time carries it
// in its traits object, which the owner keeps and moves along.
#pragma once

#include <windows.h>

#include <io.h>

#include <cerrno>
#include <utility>

template <typename Traits>
class UniqueAny : private Traits {
public:
    using Type = typename Traits::Type;
    UniqueAny() noexcept : value_(Traits::None()) {}
    explicit UniqueAny(Type value) noexcept : value_(value) {}
    explicit UniqueAny(const Traits& traits, Type value = Traits::None()) noexcept
        : Traits(traits), value_(value) {}
    UniqueAny(UniqueAny&& other) noexcept : Traits(other), value_(other.Release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
            static_cast<Traits&>(*this) = static_cast<const Traits&>(other);
        }
        return *this;
    }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    ~UniqueAny() { Reset(); }

    Type Get() const noexcept { return value_; }
    bool Valid() const noexcept { return value_ != Traits::None(); }
    explicit operator bool() const noexcept { return Valid(); }
    Type Release() noexcept { return std::exchange(value_, Traits::None()); }
    // Closes what is held and hands out the slot, for calls that return a
    // handle through an out-parameter: no raw handle waits in a local.
    Type* Put() noexcept {
        Reset();
        return &value_;
    }
    void Reset(Type value = Traits::None()) noexcept {
        if (Valid()) {
            DWORD saved = GetLastError();
            int savedErrno = errno;
            Traits::Close(value_);
            errno = savedErrno;
            SetLastError(saved);
        }
        value_ = value;
    }

private:
    Type value_;
};

struct HandleTraits {
    using Type = HANDLE;
    static Type None() { return INVALID_HANDLE_VALUE; }
    static void Close(Type h) { CloseHandle(h); }
};
struct NullableHandleTraits {  // handles whose "none" is null (tokens, ...)
    using Type = HANDLE;
    static Type None() { return nullptr; }
    static void Close(Type h) { CloseHandle(h); }
};
struct FindHandleTraits {
    using Type = HANDLE;
    static Type None() { return INVALID_HANDLE_VALUE; }
    static void Close(Type h) { FindClose(h); }
};
struct ModuleTraits {
    using Type = HMODULE;
    static Type None() { return nullptr; }
    static void Close(Type h) { FreeLibrary(h); }
};
struct RegKeyTraits {
    using Type = HKEY;
    static Type None() { return nullptr; }
    static void Close(Type h) { RegCloseKey(h); }
};
struct DescriptorTraits {  // the C runtime's file descriptors
    using Type = int;
    static Type None() { return -1; }
    static void Close(Type fd) { _close(fd); }
};

using UniqueHandle = UniqueAny<HandleTraits>;
using UniqueNullableHandle = UniqueAny<NullableHandleTraits>;
using UniqueFindHandle = UniqueAny<FindHandleTraits>;
using UniqueModule = UniqueAny<ModuleTraits>;
using UniqueRegKey = UniqueAny<RegKeyTraits>;
using UniqueDescriptor = UniqueAny<DescriptorTraits>;
