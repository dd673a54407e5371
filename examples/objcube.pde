{ Solves: div(k*grad(u)) = 6 with k = 1 in the unit cube read from the OBJ
  surface objcube.obj (object Block, all six sides in group walls), with
  u = x^2 + y^2 + z^2 on the walls. The exact solution is u = x^2 + y^2 + z^2,
  which the quadratic basis reproduces, so the integral of u over the cube
  is 1.

  Answer: integral = 1 (tolerance 1e-4) }

TITLE 'Poisson equation in a cube imported from an OBJ file'

COORDINATES
  CARTESIAN3

SELECT
  ORDER = 2

VARIABLES
  u

MATERIALS
  'Block' : k = 1

BOUNDARY CONDITIONS
  'walls' : VALUE(u) = x^2 + y^2 + z^2

EQUATIONS
  u: div(k*grad(u)) = 6

BOUNDARIES
  IMPORT OBJ 'objcube.obj'

PLOTS
  SUMMARY PRINT
    REPORT INTEGRAL(u) AS "integral"

END
