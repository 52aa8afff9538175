// Joins the statement from two literals, the placeholder ?1 coming after the equals sign.
std::string set_dates() { return std::string("UPDATE MSP SET F_ULT_DSCTO = ") + "?1"; }
