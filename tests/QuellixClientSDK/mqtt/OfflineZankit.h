// The message fuzzer's device library without a broker (OfflineZankit.cpp).
#pragma once

#include <string>

// Hands a message to the subscriptions whose filter equals topic, as the
// library's yield does: how many got it.
int OfflineZankit_Deliver(const std::string& topic, const std::string& payload);
