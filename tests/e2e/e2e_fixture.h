// A scratch folder with a chip image for each test, and helpers to prepare and read images.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pcf8563/image.h"

namespace e2e {

class HostBoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes an image whose chip holds these registers now.
    void writeChip(const sim::Pcf8563::Registers& registers);
    // The chip of the image as it stands now.
    sim::Pcf8563::Registers readChip() const;
    std::string fileBytes() const;

    std::string dir;
    std::string image;
};

// The registers of a chip holding this UTC moment (1900..2099), voltage-low clear.
sim::Pcf8563::Registers chipHolding(int year, int month, int day, int hour, int minute, int second);

}  // namespace e2e
