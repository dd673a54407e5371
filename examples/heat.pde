{ Solves: the heat equation dt(u) = dxx(u) on 0 < x < 1, with u = 0 at both
  ends and the initial value sin(pi x). The exact solution is
  u = exp(-pi^2 t) sin(pi x), so at the final time 0.1 the middle of the rod
  holds exp(-pi^2/10).

  Answer: u_mid = exp(-pi^2/10) ~= 0.372708 (tolerance 0.005) }

TITLE 'Heat flow in a rod'

COORDINATES
  CARTESIAN1

SELECT
  ORDER = 2

VARIABLES
  u

INITIAL VALUES
  u = sin(pi*x)

EQUATIONS
  u: dt(u) = dxx(u)

BOUNDARIES
  REGION 1
    START(0) POINT VALUE(u) = 0
    LINE TO (1) POINT VALUE(u) = 0

TIME 0 TO 0.1

PLOTS
  FOR t = 0.1
    SUMMARY PRINT
      REPORT EVAL(u, 0.5) AS "u_mid"

END
