// Precompiled once for the SDK-side test programs (tests/CMakeLists.txt):
// GoogleTest and the standard headers nearly all of them include.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
