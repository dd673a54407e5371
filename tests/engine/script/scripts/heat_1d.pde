{ Time-dependent 1-D heat conduction on 0 <= x <= 1 with POINT VALUE
  conditions u(0) = 0 and u(1) = 1. From u = 0 the solution approaches the
  steady line u = x; at t = 1 it is within 1e-3 of it. }
TITLE 'Heat conduction in a rod'
COORDINATES
  cartesian1
VARIABLES
  u (threshold = 0.01)
DEFINITIONS
  k = 1
INITIAL VALUES
  u = 0
EQUATIONS
  u: div(k*grad(u)) = dt(u)
BOUNDARIES
  REGION 1
    START(0) POINT VALUE(u) = 0
    LINE TO (1) POINT VALUE(u) = 1
TIME 0 TO 1
MONITORS
  FOR cycle = 10
    ELEVATION(u) FROM (0) TO (1)
PLOTS
  FOR t = 0.1, 0.5 BY 0.25 TO 1
    ELEVATION(u, x) FROM (0) TO (1)
HISTORIES
  HISTORY(u) AT (0.25) (0.5) (0.75)
END
