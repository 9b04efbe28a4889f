#pragma once

#include <string>

// The local clipboard's text, in UTF-8. Used on the session loop's thread.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    [[nodiscard]] virtual bool read(std::string& text, std::string& error) = 0;
    [[nodiscard]] virtual bool write(const std::string& text, std::string& error) = 0;
};
