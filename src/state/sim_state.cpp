#include "state/sim_state.h"

// Zero at load; nothing initialises it and nothing resets it as a whole. Every run
// writes each value it reads before reading it.
simulation_state sim_state;
