#include "app/app.hpp"

wxIMPLEMENT_APP(xl::XinglanApp);
