// The plan of a run, built from the split images' file names.
#pragma once
