#pragma once

namespace murro {

// Stored and encoded as its integer value.
enum class VisitType : int { arrival = 1, departure = 2 };

}  // namespace murro
