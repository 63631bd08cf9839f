#pragma once

#include "IdSocketApi.h"
#include "IdStack.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vandrel {

// A component in an ownership tree: an owner destroys what it owns.
class TComponent {
public:
    explicit TComponent(TComponent* owner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }

    std::string Name;
    std::int32_t Tag = 0;

private:
    TComponent* owner_;
    std::vector<TComponent*> components_;
};

class TIdBaseComponent : public TComponent {
public:
    using TComponent::TComponent;
};

enum TIdStatus : std::uint8_t {
    hsResolving,
    hsConnecting,
    hsConnected,
    hsDisconnecting,
    hsDisconnected,
    hsStatusText
};
using TIdStatusEvent =
    std::function<void(TComponent* ASender, TIdStatus AStatus, const std::string& AStatusText)>;

// Every live TIdComponent shares one socket stack: the first one creates
// it, the last one to go destroys it.
class TIdComponent : public TIdBaseComponent {
public:
    // api: the operating-system seam for the stack when this component is
    // the one that creates it; null means the platform's own.
    explicit TIdComponent(TComponent* owner, ISocketApi* api = nullptr);
    ~TIdComponent() override;

    static TIdStack* SharedStack();
    static int StackUsers();

    TIdStatusEvent OnStatus;
};

} // namespace vandrel
