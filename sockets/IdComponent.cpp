#include "IdComponent.h"

#include <algorithm>
#include <memory>

namespace vandrel {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_)
        owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    // Owned components go first, newest first, as they would unwind.
    while (!components_.empty()) {
        TComponent* child = components_.back();
        delete child; // its destructor removes it from components_
    }
    if (owner_) {
        auto& siblings = owner_->components_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

namespace {

// The process-wide stack and its user count. Components are created and
// destroyed on one thread, so nothing guards these.
struct StackRegistry {
    std::unique_ptr<TIdStack> Stack;
    int Users = 0;
};

// Never destroyed: a component may outlive static destruction's turn for
// this registry (one held in a static made before it, or one still alive
// when exit() runs) and must find it, and the stack in it, intact. A stack
// still in use at exit stays reachable from here; the system frees it.
StackRegistry& Registry() {
    static auto* registry = new StackRegistry;
    return *registry;
}

} // namespace

TIdComponent::TIdComponent(TComponent* owner, ISocketApi* api) : TIdBaseComponent(owner) {
    auto& registry = Registry();
    if (!registry.Stack)
        registry.Stack = std::make_unique<TIdStack>(api ? *api : DefaultSocketApi());
    ++registry.Users;
}

TIdComponent::~TIdComponent() {
    auto& registry = Registry();
    if (--registry.Users == 0)
        registry.Stack.reset();
}

TIdStack* TIdComponent::SharedStack() {
    return Registry().Stack.get();
}

int TIdComponent::StackUsers() {
    return Registry().Users;
}

} // namespace vandrel
