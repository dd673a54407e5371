{ Seed of the whole-run fuzzer: heat flow on the unit square with plots at
  set times, a history and a monitor. }
TITLE 'timeplots'
SELECT
  NGRID = 4
  ERRLIM = 0.01
VARIABLES
  u
INITIAL VALUES
  u = x*(1 - x)*y*(1 - y)
EQUATIONS
  u: dt(u) = div(grad(u))
BOUNDARIES
  REGION 1
    START(0, 0) VALUE(u) = 0
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 0.05
MONITORS
  FOR CYCLE = 5
    CONTOUR(u)
PLOTS
  FOR TIME = 0.025 BY 0.025 TO 0.05
    CONTOUR(u)
    ELEVATION(u) FROM (0, 0.5) TO (1, 0.5)
  HISTORY(u) AT (0.5, 0.5) (0.25, 0.25)
END
