#pragma once
// Millimetres of a blank to the pixels of its scene.

int mmToPx(int mm);
