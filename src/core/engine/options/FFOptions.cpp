/*
 * Resets a record by assigning a default-built one, covering all fields.
 */
#include "engine/options/FFOptions.h"

void ResetInputOptions(TInputOptions& options) { options = TInputOptions{}; }

void ResetOutputOptions(TOutputOptions& options) { options = TOutputOptions{}; }
