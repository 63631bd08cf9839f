#pragma once

#include "IdSocketApi.h"
#include "IdStack.h"

#include <cstdint>
#include <string>

namespace vandrel {

// One operating-system socket, open or not, and what was remembered about it.
class TIdSocketHandle {
public:
    explicit TIdSocketHandle(TIdStack& stack);
    virtual ~TIdSocketHandle();
    TIdSocketHandle(const TIdSocketHandle&) = delete;
    TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

    void OpenSocket(int type, int protocol);
    void SetOption(int level, int option, std::int32_t value);
    void SendToAddress(const std::string& addressText, std::int32_t port, const void* buffer,
                       std::int32_t length);
    bool WaitReadable(std::int32_t timeoutMs);
    int ReceiveBytes(void* buffer, std::int32_t length);
    virtual void ReleaseSocket(bool forgetLocal = true);

    bool HandleAllocated() const { return open_; }
    TIdSocket Handle() const { return handle_; }

    std::string IP;
    std::int32_t Port = 0;
    std::string PeerIP;
    std::int32_t PeerPort = 0;

private:
    TIdStack& stack_;
    TIdSocket handle_ = Id_INVALID_SOCKET;
    bool open_ = false;
};

} // namespace vandrel
