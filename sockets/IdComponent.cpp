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

StackRegistry& Registry() {
    static StackRegistry registry;
    return registry;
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
