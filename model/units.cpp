#include "model/units.h"

int mmToPx(int mm)
{
    // Truncation toward zero, never rounding: layouts stored so far rely on it.
    return static_cast<int>(mm * 3.7795);
}
