#pragma once

#include <cstdint>
#include <string>

#include "transfer/transfer_engine.h"

// The words the window shows for one transfer, in two lines: what it is ("report.pdf (1.5 MB) from Sam", "log.txt
// (10 MB) to the technician") and how it stands ("Receiving: 40 % - 3.1 MB/s, 12 s left", "Saved in Downloads",
// "Not saved: the disk is full").
std::string transferTitle(const TransferView& view);
std::string transferProgress(const TransferView& view);

// "0 bytes", "512 bytes", "1.5 KB", "3.2 MB", "1.1 GB" (units of 1024, as Windows shows sizes).
std::string sizeText(uint64_t bytes);
// "45 s", "3 min 5 s", "1 h 2 min"; "" for a negative value.
std::string durationText(int64_t seconds);
