// Precompiled for the test programs: everything in Common.h, GoogleTest and Qt's test helpers.
#pragma once

#include "Common.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
