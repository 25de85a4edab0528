// Writing JSON lines the way Python's json module reads them.
#pragma once
