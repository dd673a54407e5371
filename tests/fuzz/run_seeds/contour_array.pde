{ Seed of the whole-run fuzzer: a contour of a whole array of variables. }
TITLE 'array'
VARIABLES
  u = ARRAY[2]
EQUATIONS
  u_1: div(grad(u_1)) = 4
  u_2: div(grad(u_2)) = 4
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u_1) = 0 VALUE(u_2) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  CONTOUR(u)
END
