/*
 * Declares the exceptions that the socket handle and the stack raise, with the fixed texts they
 * pass, all descending from EIdException so that one handler can take the lot. The class tells
 * which kind of failure it was, and EIdSocketError also carries the system's number for it, so a
 * caller can branch on the number without reading the message.
 */
#pragma once

#include "Exception.h"

#include <cstdint>

namespace vandrel {

VANDREL_EXCEPTION_CLASS(EIdException, Exception);

// A failed socket call; the message is the socket error report of ErrorNumber.
class EIdSocketError : public EIdException {
public:
    EIdSocketError(std::int32_t errorNumber, std::string message)
        : EIdException(std::move(message)), ErrorNumber(errorNumber) {}
    const char* ClassName() const noexcept override { return "EIdSocketError"; }

    std::int32_t ErrorNumber;
};

VANDREL_EXCEPTION_CLASS(EIdInvalidSocket, EIdException);
VANDREL_EXCEPTION_CLASS(EIdSocketHandleError, EIdException);
VANDREL_EXCEPTION_CLASS(EIdPackageSizeTooBig, EIdSocketHandleError);
VANDREL_EXCEPTION_CLASS(EIdNotAllBytesSent, EIdSocketHandleError);
VANDREL_EXCEPTION_CLASS(EIdSilentException, EIdException);
VANDREL_EXCEPTION_CLASS(EIdConnClosedGracefully, EIdSilentException);
VANDREL_EXCEPTION_CLASS(EIdStackError, EIdException);
VANDREL_EXCEPTION_CLASS(EIdStackInitializationFailed, EIdStackError);
// Derives from EIdException directly, so a handler for EIdStackError does not catch it.
VANDREL_EXCEPTION_CLASS(EIdStackCanNotLoadWinsock, EIdException);

// The fixed texts of the classes above.
inline constexpr const char* RSCannotAllocateSocket = "Cannot allocate socket.";
inline constexpr const char* RSPackageSizeTooBig = "Package Size Too Big.";
inline constexpr const char* RSNotAllBytesSent = "Not all bytes sent.";
inline constexpr const char* RSConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* RSWinsockInitializationError = "Winsock Initialization Error.";
// The TIdStack constructor puts the library's name in place of %s.
inline constexpr const char* RSWinsockCouldNotBeLoaded = "%s could not be loaded.";

} // namespace vandrel
