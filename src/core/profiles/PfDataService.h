// The catalogue loader: reads the index file, the profile files and the codec description
// files below the catalogue folder and builds the TGeneral tree. Runs once, on the main thread.
// Besides the documented elements, a profile root and a codec file's "vcodec"/"acodec" may hold
// an optional "options" element: option lines ("name=value", one a line) for the muxer or the
// encoder. Each codec file is parsed once per load, however many entries share it.
#pragma once

#include <stdexcept>
#include <string>

#include "profiles/Profile.h"

// A catalogue load failure; what() is the XML reader's message (file, line and reason).
class EProfileLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TPfDataService {
 public:
  // BaseDir defaults to the program folder (TPFTools::ProgramDir), with a trailing "/".
  TPfDataService();
  explicit TPfDataService(std::string baseDir);

  // Reads BaseDir + folder + indexName and everything it refers to into General. Returns true
  // after a complete load; throws EProfileLoadError at the first fault. Categories finished
  // before the fault stay in General; the one being read is dropped.
  bool LoadCatalogue(const std::string& folder, const std::string& indexName);

  const std::string& BaseDir() const { return FBaseDir; }
  const TGeneral& General() const { return FGeneral; }

 private:
  std::string FBaseDir;
  TGeneral FGeneral;
};
