# How the executable links its runtime.
