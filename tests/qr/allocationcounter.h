#pragma once
// Number of global operator new calls made so far in this process.

long allocationCount();
