{ Eigenvalue problem: the four lowest vibration modes of a unit square
  membrane fixed on its edge. The eigenvalues are pi^2*(m^2 + n^2):
  2*pi^2 = 19.739, 5*pi^2 = 49.348 (twice) and 8*pi^2 = 78.957. }
TITLE 'Square membrane modes'
SELECT
  modes = 4
VARIABLES
  u
EQUATIONS
  u: del2(u) + lambda*u = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0
    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
MONITORS
  CONTOUR(u)
PLOTS
  CONTOUR(u) REPORT lambda
  SUMMARY REPORT lambda
END
