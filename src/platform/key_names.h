// The portable table of key names shared by every backend.
#pragma once
