# Benchmarks of this area
