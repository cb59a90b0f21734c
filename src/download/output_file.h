// Output file objects: CGenFile is the interface the transports write bodies
// through (they use only Write); CUFile is its one implementation, a file on
// disk through the runtime library's descriptor functions. Every failure is
// reported by the result and kept as a Windows code in lastError; a failed
// Write also leaves it as the thread's last error.
#pragma once

#include "download/unique_handle.h"

#include <windows.h>

class CGenFile {
public:
    virtual ~CGenFile() = default;
    virtual bool Read(void* buffer, DWORD length, DWORD* countOut);
    virtual bool Write(const void* data, DWORD length, DWORD* countOut) = 0;
    virtual void* ReadAlloc(DWORD length) = 0;
    virtual void Free(void* buffer) = 0;
    virtual LONG Seek(LONG offset, int origin) = 0;
    virtual void Close() = 0;
    virtual LONG GetSize();

protected:
    LONG position;
    LONG size;
};

class CUFile : public CGenFile {
public:
    CUFile() = default;
    ~CUFile() override;
    CUFile(const CUFile&) = delete;
    CUFile& operator=(const CUFile&) = delete;

    bool Open(const wchar_t* path);
    bool Read(void* buffer, DWORD length, DWORD* countOut) override;
    bool Write(const void* data, DWORD length, DWORD* countOut) override;
    void* ReadAlloc(DWORD length) override;
    void Free(void* buffer) override;
    LONG Seek(LONG offset, int origin) override;
    void Close() override;
    LONG GetSize() override;

    bool open = false;
    bool dirty = false;
    UniqueDescriptor descriptor;  // none (-1) while closed
    DWORD lastError = 0;
};

// Windows code for the runtime library's errno after a failed file function.
DWORD MapErrnoToWin32(int error);

// The code of a Write that just failed, for both transports: the thread's
// last error it left, or ERROR_WRITE_FAULT from a file object that left none
// (a failed write must never end an attempt with 0). Call it right after the
// Write, before anything else can change the last error.
DWORD WriteFailureCode();
