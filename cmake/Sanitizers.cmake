# Sanitizer instrumentation for every target, chosen at configure time.
