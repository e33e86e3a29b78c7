_TC "LOADR^M"
_QC "BIG"
_DY 200
_DM "done"
