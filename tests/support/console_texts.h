// The programs' console texts, byte for byte as the console sends them (LF as CR LF).
#pragma once

#include <string>

namespace texts {

inline const std::string kReaderBanner = "\r\n=*= Real-time clock reader =*=\r\n";
inline const std::string kWriterBanner = "\r\n=*= Real-time clock writer =*=\r\n";
inline const std::string kDoneBanner = "\r\n=*= Done =*=\r\n";
inline const std::string kZonePrompt = "Enter time zone in format HH:MM    : ";
inline const std::string kDatePrompt = "Enter date, use format YYYY/MM/DD  : ";
inline const std::string kTimePrompt = "Enter time, use 24h format HH:MM:SS: ";
// The editor ends an answer with CR LF; the console sends that LF as CR LF.
inline const std::string kAccepted = "\r\r\n";

}  // namespace texts
