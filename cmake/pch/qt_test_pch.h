// Precompiled once for the Qt-side test programs (cmake/QivPch.cmake).
#pragma once
#include "qt_pch.h"
#include <gtest/gtest.h>
#include <QCoreApplication>
