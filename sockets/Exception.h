#pragma once

#include <exception>
#include <string>
#include <utility>

namespace vandrel {

// Root of every exception the program raises on purpose. It carries the text
// the user is shown, and the class's own name for tools that print it.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}

    const char* what() const noexcept override { return Message.c_str(); }
    virtual const char* ClassName() const noexcept { return "Exception"; }

    std::string Message;
};

#define VANDREL_EXCEPTION_CLASS(Name, Parent)                                                      \
    class Name : public Parent {                                                                   \
    public:                                                                                        \
        using Parent::Parent;                                                                      \
        const char* ClassName() const noexcept override { return #Name; }                          \
    }

} // namespace vandrel
