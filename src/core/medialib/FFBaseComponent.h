// Common base of the media components (logger, decoder, player, encoder).
// Owned by whoever creates it (a frame, a form or a unique_ptr); adds no behaviour of its own.
#pragma once

#include <string>

class TFFBaseComponent {
 public:
  TFFBaseComponent() = default;
  virtual ~TFFBaseComponent() = default;
  TFFBaseComponent(const TFFBaseComponent&) = delete;
  TFFBaseComponent& operator=(const TFFBaseComponent&) = delete;

  // Published, empty.
  std::string About;
  // The component's version text ("2.5" for the player, "3.5" for the encoder, empty otherwise).
  const std::string& Version() const { return FVersion; }

 protected:
  std::string FVersion;
};
